repo system 0 testtags <inline>
#>=Pkg: base 1 1 x86_64
repo available 0 testtags <inline>
#>=Pkg: a 1 1 x86_64
#>=Req: x
#>=Pkg: b 1 1 x86_64
#>=Req: z
#>=Pkg: p 1 1 x86_64
#>=Prv: x
#>=Prv: p = 1-1
#>=Pkg: p 2 1 x86_64
#>=Prv: x
#>=Prv: p = 2-1
#>=Pkg: q 1 1 x86_64
#>=Prv: z
#>=Prv: q = 1-1
#>=Con: p >= 2
system x86_64 rpm system
poolflags obsoleteusesprovides
job install pkg a-1-1.x86_64@available
job install pkg b-1-1.x86_64@available
