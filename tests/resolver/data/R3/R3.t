repo system 0 testtags <inline>
#>=Pkg: base 1 1 x86_64
repo available 0 testtags <inline>
#>=Pkg: postfix 1 1 x86_64
#>=Prv: mta
#>=Prv: postfix = 1-1
#>=Pkg: exim 1 1 x86_64
#>=Prv: mta
#>=Prv: exim = 1-1
#>=Pkg: a 1 1 x86_64
#>=Req: mta
system x86_64 rpm system
poolflags obsoleteusesprovides
job install pkg a-1-1.x86_64@available
