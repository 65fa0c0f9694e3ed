/*
 * Passes the arguments, without the program name, to the command-line entry point.
 */
#include <string>
#include <vector>

#include "cloud/server/cli/commands.h"

int main(int argc, char** argv) { return norvale::server::cli::Main(std::vector<std::string>(argv + 1, argv + argc)); }
