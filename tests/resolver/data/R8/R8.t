repo system 0 testtags <inline>
#>=Pkg: libz 1 1 i686
#>=Prv: libz = 1-1
#>=Pkg: libz 1 1 x86_64
#>=Prv: libz = 1-1
repo available 0 testtags <inline>
#>=Pkg: libz 2 1 x86_64
#>=Prv: libz = 2-1
#>=Pkg: libz 2 1 i686
#>=Prv: libz = 2-1
system x86_64 rpm system
poolflags obsoleteusesprovides
job install pkg libz-2-1.x86_64@available
