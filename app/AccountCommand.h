// `trevalo account`: the platform accounts from the command line, for
// scripts and for machines without a desktop, with the same stored keys and
// secrets as the account screen.
//   trevalo account status                    both platforms, bound or not, the account name
//   trevalo account login kovratv NAME        the password from the terminal without echo,
//                                             or the first line of standard input
//   trevalo account login youku               prints the authorisation address, then reads
//                                             the redirected address or the code
//   trevalo account logout kovratv|youku
#pragma once

namespace trevalo::app {

// Runs the command with its arguments (argv[0] is "account"). Main thread,
// with no application object. Results go to standard output; the server's
// "info" or the failure's text to standard error. Returns 0 on success, 1
// when the server refused or a request failed, 2 for bad arguments.
int runAccountCommand(int argc, char** argv);

}  // namespace trevalo::app
