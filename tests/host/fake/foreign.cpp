// foreign.cpp - a shared object that is no plug-in: no KVAGETINFO_* export.
extern "C" int foreign_entry(int x) { return x + 1; }
