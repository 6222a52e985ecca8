// The demonstration form handler: records a first and last name with the time and the
// client's address, and echoes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <cerrno>

#include "HttpEvents.h"
#include "engine/kvVars.h"
#include "http/UrlEncoded.h"
#include "kvHttpConnection.h"
#include "system/FileSave.h"
#include "system/Files.h"
#include "text/HtmlText.h"

namespace {

// Appends `line` to `file`, after a byte order mark when the file is new. A write that fails
// is taken back, so that no half line stays. False on failure, with errno saying why.
bool AppendRecord(const std::string& file, const std::string& line) {
    const bool exists = kvsys::FileExists(file);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat before {};
    const bool written =
        ::fstat(fd, &before) == 0 && kvsys::WriteAll(fd, exists ? line : "\xEF\xBB\xBF" + line);
    const int error = errno;
    if (!written && exists)
        (void)::ftruncate(fd, before.st_size);
    else if (!written)
        ::unlink(file.c_str());
    const bool closed = ::close(fd) == 0;
    if (!written)
        errno = error;
    return written && closed;
}

}  // namespace

void ProcessPostedData_FormHandler(TKVHttpConnection& client) {
    const std::string first = ExtractURLEncodedValue(client.FPostedDataBuffer, "FirstName");
    const std::string last = ExtractURLEncodedValue(client.FPostedDataBuffer, "LastName");
    const std::string address = client.GetPeerAddr();
    const std::string line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd HHmmss ")).toStdString() +
        first + "." + last + "@" + address + "\r\n";

    if (!AppendRecord(gsMainDir + "FormHandler.txt", line)) {
        kvAnswerWriteFailure(client, "cannot write FormHandler.txt", errno);
        return;
    }

    THttpGetFlag flags = hgAcceptData;
    client.AnswerString(flags, "", "", "",
                        "<HTML><HEAD><TITLE>ICS WebServer Form Demo</TITLE></HEAD>\r\n"
                        "<BODY><H2>Your data has been recorded:</H2>\r\n<P>" +
                            TextToHtmlText(first) + "." + TextToHtmlText(last) + "@" +
                            TextToHtmlText(address) +
                            "</P><A HREF=\"/form.html\">More data entry</A><BR>"
                            "<A HREF=\"/FormData.html\">View data file</A><BR>"
                            "<A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>");
}
