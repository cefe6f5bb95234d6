// wrongclass.cpp - WRONGCLASS, a plug-in of the other ELF class, built with
// -m32 on a 64-bit host: freestanding, with an info entry that a host of its
// own class would find.
extern "C" short KVAGETINFO_WRONG(unsigned short, void *) { return 0; }
