#ifndef COMMON_TERMINATION_H
#define COMMON_TERMINATION_H

class error;

/// The process-wide interrupt state. An interrupt (SIGINT, SIGHUP, the web
/// wizard's cancel) never stops the program on the spot: it is recorded here,
/// code that waits on something outside the program takes the request and
/// stops that, and safe points check the state and raise the user-cancel error.
///
/// States: 0 idle, 1 requested, 2 taken, 3 raised; they only move forward
/// between resets. Every function is safe to call from any thread.

/// Records a request with the signal number (0 for none) unless one is
/// recorded already; returns the state before the call. Async-signal-safe.
int requestTermination(int signalNumber);

/// True for exactly one caller per request: the one that is to stop what it waits for.
bool takeTerminationRequest();

/// When a request is pending (taken or not), logs that the program stops and
/// raises the user-cancel error (classUser, repeatLater, stateUnsure,
/// supportNone) "Interrupted by user"; exactly once per request.
void checkTermination();

/// True once checkTermination has raised the user-cancel error.
bool wasTerminated();

/// Forgets any request and its signal number.
void resetTermination();

/// The signal number of the recorded request: 0 while there is none or
/// when it came from no signal (the web wizard's cancel).
int terminationSignal();

/// How many requests came since the start or the last reset, counting
/// those that found one pending already (which change nothing else).
unsigned terminationRequests();

/// The user-cancel error that checkTermination raises, for a caller that
/// must end the run after the request was raised elsewhere already.
error userCancelError();

/// Records that a signal (SIGINT, SIGHUP, SIGTERM) asked the process to end;
/// the first signal stays. Unlike the interrupt request, which the web
/// wizard forgets once a cancelled installation is over, this is never
/// forgotten: a process asked to end by its service manager or a shutdown
/// ends, whatever it was doing. Async-signal-safe.
void noteStopSignal(int signalNumber);

/// The signal noted by noteStopSignal; 0 while none came.
int stopSignal();

#endif
