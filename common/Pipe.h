#ifndef COMMON_PIPE_H
#define COMMON_PIPE_H

/// A pipe's two descriptors, closed by the destructor. Data goes in at the
/// write end (in) and comes out at the read end (out). Both ends are
/// close-on-exec, so a command started by another thread never inherits them;
/// a child that needs an end duplicates it onto a standard descriptor.
class Pipe {
public:
    /// Raises error (classSystem, repeatLater, stateStable, supportNone) when
    /// the system refuses a pipe.
    Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();

    /// The write end; raises an internal error when it is closed already.
    int in() const;
    /// The read end; raises an internal error when it is closed already.
    int out() const;
    /// Close the end if it is open; a failed close keeps it recorded and raises.
    void closeIn();
    void closeOut();
    /// Hand the end to a new owner (a FILE stream) without closing it.
    int releaseIn();
    int releaseOut();

    bool inOpen() const { return writeEnd >= 0; }
    bool outOpen() const { return readEnd >= 0; }

private:
    // -1 marks a closed end: 0 is a valid descriptor when standard input was closed.
    int readEnd;
    int writeEnd;
};

#endif
