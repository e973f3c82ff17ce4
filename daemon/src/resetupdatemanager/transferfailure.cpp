/*
 * Turns an HttpTransfer that failed in its transport into an error code and a user-facing message.
 * The code is the network error for every failure. The text picks a sentence by the transfer's
 * failure kind and, where it helps, adds the request's host or the transfer's own error string.
 */
#include "transferfailure.h"
#include "httptransfer.h"

namespace Kestrune {
namespace ResetUpdates {

Enums::UpdateError TransferFailure::code(const HttpTransfer &)
{
    return Enums::UpdateError::NetworkError;
}

QString TransferFailure::text(const HttpTransfer &transfer)
{
    // The stall timeout is taken as milliseconds, and integer division truncates, so 2500 ms reads
    // as 2 s.
    const int seconds = transfer.stallTimeout() / 1000;
    switch (transfer.failure()) {
    case HttpTransfer::Failure::Stalled:
        if (!transfer.hasHead())
            return QStringLiteral("Release server did not answer within %1 s").arg(seconds);
        return QStringLiteral("Download stalled: no data for %1 s").arg(seconds);
    case HttpTransfer::Failure::TooSlow:
        return QStringLiteral("Download too slow: %1").arg(transfer.errorString());
    case HttpTransfer::Failure::Certificate:
        return QStringLiteral("The certificate of %1 is not trusted: %2")
            .arg(transfer.request().url.host(), transfer.errorString());
    case HttpTransfer::Failure::Tls:
        return QStringLiteral("TLS handshake with %1 failed: %2")
            .arg(transfer.request().url.host(), transfer.errorString());
    case HttpTransfer::Failure::Closed:
        return QStringLiteral("Connection closed");
    case HttpTransfer::Failure::ConnectTimeout:
        return QStringLiteral("Connection timed out: %1").arg(transfer.errorString());
    // Other kinds carry their meaning in the transfer's own error string alone.
    default:
        return transfer.errorString();
    }
}

} // namespace ResetUpdates
} // namespace Kestrune
