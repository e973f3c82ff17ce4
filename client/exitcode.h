#ifndef KESTRUNECTL_EXITCODE_H
#define KESTRUNECTL_EXITCODE_H

// What kestrunectl's exit status tells a script.
enum ExitCode {
    ExitSuccess = 0,
    // The daemon reported an error, or the bus call failed.
    ExitFailure = 1,
    ExitUsage = 2,
    ExitAccessDenied = 3,
    // 128 + SIGINT, as a shell reports a command ended by Ctrl-C.
    ExitInterrupted = 130,
};

#endif // KESTRUNECTL_EXITCODE_H
