#ifndef KESTRUNE_RESETUPDATES_TRANSFERFAILURE_H
#define KESTRUNE_RESETUPDATES_TRANSFERFAILURE_H

#include "enums.h"

#include <QString>

namespace Kestrune {

class HttpTransfer;

namespace ResetUpdates {

// The words a download uses for a transfer that failed in the transport
// (not in what the answer said).
class TransferFailure
{
public:
    static Enums::UpdateError code(const HttpTransfer &transfer);
    // A stall before the answer's head reads as an unanswered request.
    static QString text(const HttpTransfer &transfer);
};

} // namespace ResetUpdates
} // namespace Kestrune

#endif // KESTRUNE_RESETUPDATES_TRANSFERFAILURE_H
