#ifndef KESTRUNECTL_EXITCODE_H
#define KESTRUNECTL_EXITCODE_H

// What kestrunectl's exit status tells a script.
enum ExitCode {
    ExitSuccess = 0,
    // The daemon reported an error, the bus call failed, or the output could
    // not be written.
    ExitFailure = 1,
    // Also an install that was not confirmed where nobody could be asked.
    ExitUsage = 2,
    ExitAccessDenied = 3,
    // check found no update; a script tells it from an offered one without
    // reading the output.
    ExitNoUpdate = 4,
    // 128 + SIGINT, as a shell reports a command ended by Ctrl-C.
    ExitInterrupted = 130,
};

#endif // KESTRUNECTL_EXITCODE_H
