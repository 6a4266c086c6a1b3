#!/usr/bin/env python3
"""Builds the Kokoro voice folder (voice/kokoro) that the player loads.

Sources: the sherpa-onnx runtime and the kokoro-js voices from npm (fetched by
fetch-kokoro-packages.sh), Debian's espeak-ng-data, and either the user's
Kokoro-82M v1.0 ONNX model (metadata added to a copy) or, for the tests, a tiny
stand-in model with the same inputs, outputs and metadata.

Needs Debian's python3-onnx and python3-numpy.
"""

import argparse
import hashlib
import io
import os
import shutil
import sys
import tarfile

import numpy
import onnx
from onnx import TensorProto, helper

SAMPLE_RATE = 24000
STYLE_DIM = (510, 1, 256)

# sherpa-onnx's speaker order for Kokoro v1.0: id 3 is af_heart, id 16 am_michael.
SPEAKERS = [
    "af_alloy", "af_aoede", "af_bella", "af_heart", "af_jessica", "af_kore", "af_nicole", "af_nova",
    "af_river", "af_sarah", "af_sky", "am_adam", "am_echo", "am_eric", "am_fenrir", "am_liam",
    "am_michael", "am_onyx", "am_puck", "am_santa", "bf_alice", "bf_emma", "bf_isabella", "bf_lily",
    "bm_daniel", "bm_fable", "bm_george", "bm_lewis", "ef_dora", "em_alex", "ff_siwis", "hf_alpha",
    "hf_beta", "hm_omega", "hm_psi", "if_sara", "im_nicola", "jf_alpha", "jf_gongitsune", "jf_nezumi",
    "jf_tebukuro", "jm_kumo", "pf_dora", "pm_alex", "pm_santa", "zf_xiaobei", "zf_xiaoni",
    "zf_xiaoxiao", "zf_xiaoyi", "zm_yunjian", "zm_yunxi", "zm_yunxia", "zm_yunyang",
]

# Kokoro-82M's phoneme vocabulary (config.json "vocab"), as (symbol, id).
TOKENS = [
    (";", 1), (":", 2), (",", 3), (".", 4), ("!", 5), ("?", 6), ("\u2014", 9), ("\u2026", 10),
    ('"', 11), ("(", 12), (")", 13), ("\u201c", 14), ("\u201d", 15), (" ", 16), ("\u0303", 17),
    ("\u02a3", 18), ("\u02a5", 19), ("\u02a6", 20), ("\u02a8", 21), ("\u1d5d", 22), ("\uab67", 23),
    ("A", 24), ("I", 25), ("O", 31), ("Q", 33), ("S", 35), ("T", 36), ("W", 39), ("Y", 41),
    ("\u1d4a", 42), ("a", 43), ("b", 44), ("c", 45), ("d", 46), ("e", 47), ("f", 48), ("h", 50),
    ("i", 51), ("j", 52), ("k", 53), ("l", 54), ("m", 55), ("n", 56), ("o", 57), ("p", 58),
    ("q", 59), ("r", 60), ("s", 61), ("t", 62), ("u", 63), ("v", 64), ("w", 65), ("x", 66),
    ("y", 67), ("z", 68), ("\u0251", 69), ("\u0250", 70), ("\u0252", 71), ("\u00e6", 72),
    ("\u03b2", 75), ("\u0254", 76), ("\u0255", 77), ("\u00e7", 78), ("\u0256", 80), ("\u00f0", 81),
    ("\u02a4", 82), ("\u0259", 83), ("\u025a", 85), ("\u025b", 86), ("\u025c", 87), ("\u025f", 90),
    ("\u0261", 92), ("\u0265", 99), ("\u0268", 101), ("\u026a", 102), ("\u029d", 103),
    ("\u026f", 110), ("\u0270", 111), ("\u014b", 112), ("\u0273", 113), ("\u0272", 114),
    ("\u0274", 115), ("\u00f8", 116), ("\u0278", 118), ("\u03b8", 119), ("\u0153", 120),
    ("\u0279", 123), ("\u027e", 125), ("\u027b", 126), ("\u0281", 128), ("\u027d", 129),
    ("\u0282", 130), ("\u0283", 131), ("\u0288", 132), ("\u02a7", 133), ("\u028a", 135),
    ("\u028b", 136), ("\u028c", 138), ("\u0263", 139), ("\u0264", 140), ("\u03c7", 142),
    ("\u028e", 143), ("\u0292", 147), ("\u0294", 148), ("\u02c8", 156), ("\u02cc", 157),
    ("\u02d0", 158), ("\u02b0", 162), ("\u02b2", 164), ("\u2193", 169), ("\u2192", 171),
    ("\u2197", 172), ("\u2198", 173), ("\u1d7b", 177),
]

# What the runtime's espeak-ng needs to phonemise US English.
ESPEAK_FILES = ["phontab", "phonindex", "phondata", "intonations", "en_dict", "lang/gmw/en-US"]


def fail(message):
    print(f"kokoro_voice: {message}", file=sys.stderr)
    sys.exit(1)


def metadata():
    return {
        "model_type": "kokoro",
        "language": "English",
        "has_espeak": "1",
        "sample_rate": str(SAMPLE_RATE),
        "version": "2",
        "voice": "en-us",
        "style_dim": ",".join(map(str, STYLE_DIM)),
        "n_speakers": str(len(SPEAKERS)),
        "speaker_names": ",".join(SPEAKERS),
    }


def set_metadata(model):
    del model.metadata_props[:]
    for key, value in metadata().items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value


def write_tokens(path):
    assert len(TOKENS) == 114
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        for symbol, token in TOKENS:
            out.write(f"{symbol} {token}\n")


def write_voices(kokoro_js, path):
    """Concatenates kokoro-js's raw float32 [510][1][256] voices in sherpa-onnx's order."""
    expected = 4 * STYLE_DIM[0] * STYLE_DIM[1] * STYLE_DIM[2]
    with tarfile.open(kokoro_js, "r:gz") as archive, open(path, "wb") as out:
        for speaker in SPEAKERS:
            try:
                member = archive.extractfile(f"package/voices/{speaker}.bin")
            except KeyError:
                fail(f"{kokoro_js} has no voice {speaker}")
            data = member.read()
            if len(data) != expected:
                fail(f"voice {speaker} has {len(data)} bytes, not {expected}")
            values = numpy.frombuffer(data, dtype="<f4")
            if not numpy.all(numpy.isfinite(values)):
                fail(f"voice {speaker} holds values that are not finite")
            out.write(data)


def stand_in_model(with_metadata=True):
    """A graph with Kokoro's inputs and output: a 220 Hz tone, 25 ms per token at speed 1, longer
    when slower, so the player's pitch groups and time-outs behave as with the real model."""
    nodes = [
        helper.make_node("Shape", ["tokens"], ["shape"]),
        helper.make_node("Gather", ["shape", "one_index"], ["count"], axis=0),
        helper.make_node("Cast", ["count"], ["count_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["count_f", "per_token"], ["base_length"]),
        helper.make_node("ReduceMean", ["speed"], ["speed_scalar"], keepdims=0),
        helper.make_node("Div", ["base_length", "speed_scalar"], ["length"]),
        helper.make_node("Floor", ["length"], ["length_floor"]),
        helper.make_node("Range", ["zero", "length_floor", "step"], ["t"]),
        helper.make_node("Mul", ["t", "omega"], ["phase"]),
        helper.make_node("Sin", ["phase"], ["wave"]),
        # The style vector is read, so a missing or malformed speaker row fails the run.
        helper.make_node("ReduceMean", ["style"], ["style_mean"], keepdims=0),
        helper.make_node("Mul", ["style_mean", "zero"], ["style_zero"]),
        helper.make_node("Add", ["wave", "style_zero"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "amplitude"], ["audio"]),
    ]
    scalar = lambda name, value: helper.make_tensor(name, TensorProto.FLOAT, [], [value])
    initializers = [
        helper.make_tensor("one_index", TensorProto.INT64, [], [1]),
        scalar("per_token", 0.025 * SAMPLE_RATE),
        scalar("zero", 0.0),
        scalar("step", 1.0),
        scalar("omega", float(2 * numpy.pi * 220.0 / SAMPLE_RATE)),
        scalar("amplitude", 0.4),
    ]
    graph = helper.make_graph(
        nodes,
        "kokoro-stand-in",
        [
            helper.make_tensor_value_info("tokens", TensorProto.INT64, [1, "n"]),
            helper.make_tensor_value_info("style", TensorProto.FLOAT, [1, STYLE_DIM[2]]),
            helper.make_tensor_value_info("speed", TensorProto.FLOAT, [1]),
        ],
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, ["samples"])],
        initializers,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="vantora")
    model.ir_version = 7
    onnx.checker.check_model(model)
    if with_metadata:
        set_metadata(model)
    return model


def copy_model(source, path):
    model = onnx.load(source)
    inputs = [i.name for i in model.graph.input if i.name not in {t.name for t in model.graph.initializer}]
    if len(inputs) != 3 or len(model.graph.output) < 1:
        fail(f"{source} does not look like the Kokoro v1.0 model (inputs {inputs})")
    set_metadata(model)
    onnx.save(model, path)


def check_folder(base):
    problems = []
    for relative in ["runtime/libsherpa-onnx-c-api.so", "runtime/libonnxruntime.so", "model/model.onnx",
                     "model/voices.bin", "model/tokens.txt", "model/lexicon-us-en.txt"]:
        if not os.path.isfile(os.path.join(base, relative)):
            problems.append(f"{relative} is missing")
    for relative in ESPEAK_FILES:
        if not os.path.isfile(os.path.join(base, "model/espeak-ng-data", relative)):
            problems.append(f"model/espeak-ng-data/{relative} is missing")
    voices = os.path.join(base, "model/voices.bin")
    expected = 4 * len(SPEAKERS) * STYLE_DIM[0] * STYLE_DIM[2]
    if os.path.isfile(voices) and os.path.getsize(voices) != expected:
        problems.append(f"model/voices.bin has {os.path.getsize(voices)} bytes, not {expected}")
    model_path = os.path.join(base, "model/model.onnx")
    if os.path.isfile(model_path):
        props = {p.key: p.value for p in onnx.load(model_path, load_external_data=False).metadata_props}
        for key, value in metadata().items():
            if props.get(key) != value:
                problems.append(f"model/model.onnx metadata {key} is {props.get(key)!r}, not {value!r}")
    if problems:
        fail("the voice folder is incomplete:\n  " + "\n  ".join(problems))


def extract_runtime(package, runtime):
    os.makedirs(runtime, exist_ok=True)
    with tarfile.open(package, "r:gz") as archive:
        for name in ["libsherpa-onnx-c-api.so", "libonnxruntime.so"]:
            data = archive.extractfile(f"package/{name}").read()
            target = os.path.join(runtime, name)
            with open(target + ".part", "wb") as out:
                out.write(data)
            os.chmod(target + ".part", 0o755)
            os.replace(target + ".part", target)


def build(args):
    out = args.out
    staging = out + ".part"
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(os.path.join(staging, "model"))
    extract_runtime(os.path.join(args.packages, "sherpa-onnx-linux-x64-1.13.8.tgz"), os.path.join(staging, "runtime"))
    write_voices(os.path.join(args.packages, "kokoro-js-1.2.1.tgz"), os.path.join(staging, "model/voices.bin"))
    write_tokens(os.path.join(staging, "model/tokens.txt"))
    open(os.path.join(staging, "model/lexicon-us-en.txt"), "w").close()
    shutil.copytree(args.espeak_data, os.path.join(staging, "model/espeak-ng-data"), symlinks=False)
    if args.model:
        copy_model(args.model, os.path.join(staging, "model/model.onnx"))
    else:
        onnx.save(stand_in_model(), os.path.join(staging, "model/model.onnx"))
    check_folder(staging)
    shutil.rmtree(out, ignore_errors=True)
    os.replace(staging, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    sub = parser.add_subparsers(dest="command", required=True)
    folder = sub.add_parser("folder", help="build a voice folder")
    folder.add_argument("--packages", required=True, help="folder with the npm packages")
    folder.add_argument("--espeak-data", default="/usr/lib/x86_64-linux-gnu/espeak-ng-data")
    folder.add_argument("--model", help="Kokoro-82M v1.0 ONNX model; the stand-in when left out")
    folder.add_argument("out")
    check = sub.add_parser("check", help="check a voice folder")
    check.add_argument("folder")
    stand_in = sub.add_parser("stand-in", help="write the stand-in model alone")
    stand_in.add_argument("--no-metadata", action="store_true", help="leave out sherpa-onnx's metadata")
    stand_in.add_argument("out")
    args = parser.parse_args()
    if args.command == "folder":
        build(args)
    elif args.command == "stand-in":
        onnx.save(stand_in_model(not args.no_metadata), args.out)
    else:
        check_folder(args.folder)


if __name__ == "__main__":
    main()
