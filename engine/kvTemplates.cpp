// The fixed page templates. Each is one item of the page whose inner lines are separated by a
// bare CR; trimming the page removes the outer blanks and the final CR.
#include "kvVars.h"

const std::string gsHtmlHead =
    "<!DOCTYPE html>\r"
    "<html lang=\"zh-CN\">\r"
    "\r"
    "<head>\r"
    "    <meta charset=\"utf-8\">\r"
    "    <meta  name=\"keywords\" content=\"Korvo Server, web application server, Vue, Element "
    "UI\">\r"
    "    <meta  name=\"description\" content=\"A live page of Korvo Server, the server that keeps "
    "application forms alive as web pages.\">\r"
    "    <meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1.0,minimum-scale=1.0,maximum-scale=1.0,user-scalable=no\">    <meta "
    "http-equiv=\"X-UA-Compatible\" content=\"ie=edge\">\r"
    "    <title>[!caption!]</title>\r"
    "</head>\r";

const std::string gsHtmlIncludes =
    "    <script src=\"[!resource!]/vue.js\" type=\"text/javascript\"></script>\r"
    "    <script src=\"[!resource!]/index.js\" type=\"text/javascript\"></script>\r"
    "    <script src=\"[!resource!]/axios.min.js\" type=\"text/javascript\"></script>\r"
    "    <script src=\"[!resource!]/korvo.js\" type=\"text/javascript\"></script>\r"
    "    <link rel=\"stylesheet\" type=\"text/css\" href=\"[!resource!]/theme-chalk/index.css\" "
    "/>\r";
