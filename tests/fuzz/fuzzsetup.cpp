// Set-up shared by every fuzz target.

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {

// The code under test logs what it refuses; at thousands of inputs a second
// that would only slow the search down and bury libFuzzer's own report.
void discardMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(discardMessage);
    return 0;
}
