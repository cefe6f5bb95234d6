// zuthvr - writes the HVR data file of a QEV module.
#include "command_line.hpp"

int main(int argc, char** argv) { zuthvr::RunZuthvr(argc, argv); }
