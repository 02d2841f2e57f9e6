// Preloaded into the tests that use up every descriptor on purpose, and so
// into the servers they start. The undefined-behaviour runtime's dynamic-type
// check reads an object's type through a pipe of its own: with no descriptor
// left it takes every object for one without a valid type, and none of its
// suppressions can apply, since they match the type it could not read. These
// handlers come before the runtime's and report nothing, so that only these
// tests run without the check.
extern "C" {

void __ubsan_handle_dynamic_type_cache_miss(void*, void*, void*) {}
void __ubsan_handle_dynamic_type_cache_miss_abort(void*, void*, void*) {}

}
