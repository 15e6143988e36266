repo system 0 testtags <inline>
#>=Pkg: base 1 1 x86_64
repo available 0 testtags <inline>
#>=Pkg: a 1 1 x86_64
#>=Req: svc
#>=Pkg: x 1 1 x86_64
#>=Req: x1
#>=Req: x2
#>=Req: x3
#>=Prv: svc
#>=Pkg: y 1 1 x86_64
#>=Req: y1
#>=Prv: svc
#>=Pkg: x1 1 1 x86_64
#>=Prv: x1
#>=Pkg: x2 1 1 x86_64
#>=Prv: x2
#>=Pkg: x3 1 1 x86_64
#>=Prv: x3
#>=Pkg: y1 1 1 x86_64
#>=Prv: y1
system x86_64 rpm system
poolflags obsoleteusesprovides
job install pkg a-1-1.x86_64@available
