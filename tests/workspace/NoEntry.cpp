// A shared library without DSM_Entry, for the layer's load failure.
extern "C" __attribute__((visibility("default"))) int NotTheManager()
{
    return 0;
}
