#!/usr/bin/env bash
# Checks the tracked sources before anything is built: the project's clang-format, and the
# dependency rules of the README's Layout section. Prints every offending file; exits 1 on any.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0

mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')

# One clang-format per file, on every core: one after another they took a minute.
mapfile -t unformatted < <(printf '%s\0' "${sources[@]}" |
  xargs -0 -P "$(nproc)" -n 8 sh -c 'for file; do clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || echo "$file"; done' sh |
  sort)
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted with the project's .clang-format (run clang-format -i):"
  printf '  %s\n' "${unformatted[@]}"
  status=1
fi

# The tree's direction: the shell sits on top and is the only folder that includes a Linux
# implementation; the platform folders may include their own and each other's headers. The records
# under src/app sit below the views and the shell; the views sit below the shell.
check_includes() {
  local message=$1 pattern=$2
  shift 2
  local hits
  hits=$(git grep -n -E "#include +\"(${pattern})/" -- "$@" || true)
  if [ -n "$hits" ]; then
    echo "$message"
    printf '%s\n' "$hits" | sed 's/^/  /'
    status=1
  fi
}
check_includes "A Linux implementation is included outside src/shell and src/platform/linux:" \
  'platform/linux' 'src/*.cpp' 'src/*.h' ':!src/shell/' ':!src/platform/linux/'
check_includes "src/app includes the views, the shell or a platform folder:" \
  'ui|shell|platform' 'src/app/*.cpp' 'src/app/*.h'
check_includes "src/ui includes the shell or a platform folder:" \
  'shell|platform' 'src/ui/*.cpp' 'src/ui/*.h'

# Views draw through Dear ImGui only: no SDL or OpenGL header in src/ui.
view_includes=$(git grep -n -E '#include +[<"](SDL[^>"]*|GL/[^>"]*|GLES[^>"]*|imgui_impl_[^>"]*|fontconfig/[^>"]*)[>"]' \
  -- 'src/ui/*.cpp' 'src/ui/*.h' || true)
if [ -n "$view_includes" ]; then
  echo "A view includes a window-system header (SDL, OpenGL, fontconfig or a Dear ImGui backend):"
  printf '%s\n' "$view_includes" | sed 's/^/  /'
  status=1
fi

exit "$status"
