// Default sanitizer options of every test binary: any report fails the
// test, leaks included. The environment can still override them.
extern "C" {
const char* __asan_default_options() {
    return "detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1";
}
const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}
const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1";
}
const char* __lsan_default_options() {
    return "exitcode=23";
}
}
