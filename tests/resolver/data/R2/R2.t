repo system 0 testtags <inline>
#>=Pkg: base 1 1 x86_64
repo available 0 testtags <inline>
#>=Pkg: libx 1 1 x86_64
#>=Prv: libx = 1-1
#>=Pkg: libx 2 1 x86_64
#>=Prv: libx = 2-1
#>=Pkg: a 1 1 x86_64
#>=Req: libx
system x86_64 rpm system
poolflags obsoleteusesprovides
job install pkg a-1-1.x86_64@available
