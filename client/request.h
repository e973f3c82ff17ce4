#ifndef KESTRUNECTL_REQUEST_H
#define KESTRUNECTL_REQUEST_H

#include <QString>

// One invocation of kestrunectl, as the command line asks for it.
struct Request {
    enum class Command {
        Status,
        Check,
        Method,
        Download,
        VendorData,
        Cancel,
        Install,
        Monitor,
    };

    Command command = Command::Status;
    // The version of check, the method name of method, the URL of vendor-data.
    QString argument;
    bool json = false;
    bool wait = true;
    bool reboot = true;
    // install goes ahead without asking.
    bool yes = false;
    // The daemon's signals are printed while the request runs.
    bool verbose = false;
};

#endif // KESTRUNECTL_REQUEST_H
