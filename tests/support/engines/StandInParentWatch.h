#pragma once

// The stand-in engines end with the process that started them, as the real engines do on
// Windows inside the client's kill-on-close job: a client that crashes leaves no stand-in
// carrying traffic behind it. (Linux: the parent-death signal.)
class StandInParentWatch
{
public:
    // Asks for SIGKILL when the parent ends; ends at once when it already has.
    static void endWithParent();
};
