// A loadable module without the capture module's entry points.
extern "C" __attribute__((visibility("default"))) int lumora_test_not_a_capture_module() {
    return 1;
}
