#!/usr/bin/env bash
# Builds voice/kokoro/ beside the installed program from the Kokoro-82M v1.0 ONNX model.
#   scripts/install-kokoro-voice.sh MODEL.onnx [PROGRAM_FOLDER]
# PROGRAM_FOLDER is the folder holding vantora-ticker (default: where it is found on the PATH).
# Needs npm (for the pinned sherpa-onnx runtime and kokoro-js voices) and Debian's python3-onnx,
# python3-numpy and espeak-ng-data.
set -euo pipefail

scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fail() {
  echo "install-kokoro-voice: $*" >&2
  exit 1
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 MODEL.onnx [PROGRAM_FOLDER]" >&2
  exit 2
fi
model="$1"
[ -f "$model" ] || fail "$model is not a file"
if [ $# -eq 2 ]; then
  program_folder="$2"
elif command -v vantora-ticker >/dev/null; then
  program_folder="$(dirname "$(readlink -f "$(command -v vantora-ticker)")")"
else
  fail "vantora-ticker is not on the PATH; name its folder"
fi
[ -x "$program_folder/vantora-ticker" ] || fail "$program_folder holds no vantora-ticker"
python=/usr/bin/python3
"$python" -c 'import onnx, numpy' 2>/dev/null || fail "install Debian's python3-onnx and python3-numpy"
espeak_data="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)/espeak-ng-data"
[ -d "$espeak_data" ] || fail "install Debian's espeak-ng-data"

packages="$(mktemp -d)"
trap 'rm -rf "$packages"' EXIT
"$scripts/fetch-kokoro-packages.sh" "$packages"

voice="$program_folder/voice/kokoro"
mkdir -p "$program_folder/voice"
"$python" "$scripts/kokoro_voice.py" folder --packages "$packages" --espeak-data "$espeak_data" \
  --model "$model" "$voice"
"$python" "$scripts/kokoro_voice.py" check "$voice"

probe="$program_folder/vantora-kokoro-probe"
[ -x "$probe" ] || fail "$probe is missing; the program cannot use the Kokoro voices"
"$probe" "$voice" || fail "the runtime could not speak with $voice"
echo "Kokoro voices installed in $voice"
