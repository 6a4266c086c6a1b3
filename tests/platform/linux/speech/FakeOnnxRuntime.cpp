// Stands in for libonnxruntime.so beside the fake sherpa-onnx library.
extern "C" __attribute__((visibility("default"))) int FakeOnnxRuntimeVersion() {
    return 1;
}
