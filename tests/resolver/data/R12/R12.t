repo system 0 testtags <inline>
#>=Pkg: o 1 1 x86_64
#>=Prv: o = 1-1
#>=Prv: cap1
#>=Pkg: r 1 1 x86_64
#>=Req: cap1
#>=Prv: r = 1-1
repo available 0 testtags <inline>
#>=Pkg: o 2 1 x86_64
#>=Prv: o = 2-1
system x86_64 rpm system
poolflags obsoleteusesprovides
job install pkg o-2-1.x86_64@available
