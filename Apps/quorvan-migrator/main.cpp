// quorvan-migrator: brings a store written by an older build to the current schema, with
// a verified backup first. All behaviour lives in MigratorCommand.
#include <cstdio>
#include <string>
#include <vector>

#include "Migrations/Roster.h"
#include "Migrator/MigratorCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvan::migrator::MigratorCommand::run(args, quorvan::migrations::Roster::all(), stdout, stderr);
}
