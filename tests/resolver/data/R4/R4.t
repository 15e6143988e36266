repo system 0 testtags <inline>
#>=Pkg: old 1 1 x86_64
#>=Prv: old = 1-1
repo available 0 testtags <inline>
#>=Pkg: a 1 1 x86_64
#>=Prv: a = 1-1
#>=Con: old
system x86_64 rpm system
poolflags obsoleteusesprovides
job install pkg a-1-1.x86_64@available
