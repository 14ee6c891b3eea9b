// A loadable library that is not a plug-in: it exports no _plugin_create.
extern "C" __attribute__((visibility("default"))) int zelvo_test_not_a_plugin() { return 42; }
