// A module without the IniProc entry.
extern "C" __attribute__((visibility("default"))) int OutraEntrada()
{
    return 1;
}
