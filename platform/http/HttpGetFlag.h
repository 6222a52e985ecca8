// What the server does with a request after its document event: the event may change it.
#pragma once

enum THttpGetFlag {
    hgSendDoc,         // serve the file that the path names under DocDir (404 when none)
    hgSendStream,      // no stream is ever offered here: answered 404
    hgWillSendMySelf,  // the event made (or will make) the answer itself
    hg404,
    hg403,
    hg401,
    hgAcceptData,   // deliver the body through OnPostedData
    hgSendDirList,  // folder listings are never served: answered 404
};
