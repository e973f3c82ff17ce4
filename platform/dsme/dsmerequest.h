#ifndef DSMEREQUEST_H
#define DSMEREQUEST_H

// Requests to the device state daemon DSME on the system bus
// ("com.nokia.dsme" at "/com/nokia/dsme/request").
class DsmeRequest
{
public:
    enum class Wait {
        // The calling thread blocks until DSME answers.
        Blocking,
        // The calling thread runs a local event loop until DSME answers, so
        // its other events are still served.
        EventLoop,
    };

    // Asks DSME to reboot the device ("req_reboot"). DSME's answer is not
    // looked at: once it has the request the device goes down under its
    // control, and a refusal leaves nothing for the caller to do.
    static void reboot(Wait wait = Wait::Blocking);
};

#endif // DSMEREQUEST_H
