#pragma once

// Command numbers of menu 128, toolbar 128 and accelerator table 128.

namespace zorva::res {

enum Command : int {
    kFileNew = 57600,
    kFileOpen = 57601,
    kFilePrint = 57607,
    kAppExit = 57665,
    kAppAbout = 57664,
    kViewToolbar = 59392,
    kViewStatusBar = 59393,
    kWindowSplit = 57653,
    kNextPane = 57680,
    kPrevPane = 57681,

    kToolBack = 32779,
    kToolForward = 32780,
    kToolStop = 32781,
    kToolRefresh = 32782,
    kToolHome = 32783,
    kToolSend = 32784,
    kToolMessage = 32785,
    kToolFavorites = 32786,

    kTextLargest = 32801,
    kTextLarger = 32802,
    kTextMedium = 32803,
    kTextSmaller = 32804,
    kTextSmallest = 32805,
    kMenuBack = 32806,
    kMenuForward = 32807,
    kMenuStop = 32808,
    kMenuRefresh = 32809,
    kMenuHome = 32810,
    kMenuMessage = 32811,
    kMenuSend = 32812,
    kMenuEditMessages = 32813,
    kMenuOptions = 32814,
    kMenuInsertUrl = 32815,

    kMenuNetDoctor = 32840,  // "ﾍﾙﾌﾟ": the network diagnosis

    // Beyond menu 128: the board of the page shown (a View item and a toolbar button).
    kViewPageBoard = 32820,
};

}  // namespace zorva::res
