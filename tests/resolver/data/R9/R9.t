repo system 0 testtags <inline>
#>=Pkg: libold 1 1 x86_64
#>=Prv: libold = 1-1
#>=Prv: libfoo.so
#>=Pkg: app 1 1 x86_64
#>=Req: libfoo.so
#>=Prv: app = 1-1
repo available 0 testtags <inline>
#>=Pkg: a 1 1 x86_64
#>=Prv: a = 1-1
#>=Obs: libold
#>=Pkg: libnew 1 1 x86_64
#>=Prv: libnew = 1-1
#>=Prv: libfoo.so
system x86_64 rpm system
poolflags obsoleteusesprovides
job install pkg a-1-1.x86_64@available
