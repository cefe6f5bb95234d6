# Read by cpack: the developer warnings of CPack's own scripts are not the
# kit's (the plug-ins have no SONAME, so none goes into the shlibs file).
set(CMAKE_SUPPRESS_DEVELOPER_WARNINGS ON)
