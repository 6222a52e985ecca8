// The demonstration form handler: records a first and last name with the time and the
// client's address, and echoes them.
#include <QDateTime>
#include <fstream>

#include "HttpEvents.h"
#include "engine/kvVars.h"
#include "http/UrlEncoded.h"
#include "kvHttpConnection.h"
#include "system/Files.h"
#include "text/HtmlText.h"

void ProcessPostedData_FormHandler(TKVHttpConnection& client) {
    const std::string first = ExtractURLEncodedValue(client.FPostedDataBuffer, "FirstName");
    const std::string last = ExtractURLEncodedValue(client.FPostedDataBuffer, "LastName");
    const std::string address = client.GetPeerAddr();
    const std::string line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd HHmmss ")).toStdString() +
        first + "." + last + "@" + address + "\r\n";

    const std::string file = gsMainDir + "FormHandler.txt";
    const bool exists = kvsys::FileExists(file);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!exists)
        out << "\xEF\xBB\xBF";
    out << line;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file);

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
