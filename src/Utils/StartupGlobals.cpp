/*
 * Keeps two lists of rows, pending and constructed, and moves rows from the first to the second as
 * Run builds their objects. Shutdown empties the second from its end. An object already built by
 * an earlier use is left as it is when its row runs, but is still destroyed in its row's turn.
 */
#include "StartupGlobals.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Log.h"
#include "NumericHelpers.h"
#include "Storage.h"
#include "TuningControl.h"

namespace Startup {

namespace {

struct Row {
  Position position;
  Action construct;
  Action destroy;
};

// Rows added and not yet constructed, and the constructed ones in their
// construction order.
std::vector<Row>& PendingRows() {
  // Allocated at first use and never deleted, so rows can be added from any static initialiser and
  // the list still exists when Shutdown runs at exit.
  static std::vector<Row>* rows = new std::vector<Row>();
  return *rows;
}

std::vector<Row>& ConstructedRows() {
  static std::vector<Row>* rows = new std::vector<Row>();
  return *rows;
}

}  // namespace

void AddRow(Position position, Action construct, Action destroy) {
  PendingRows().push_back(Row{position, construct, destroy});
}

void Run() {
  static bool shutdownRegistered = false;
  if (!shutdownRegistered) {
    shutdownRegistered = true;
    std::atexit(Shutdown);
  }
  std::vector<Row> rows;
  // Taking the whole list leaves it empty, so a later Run handles just the rows added since, and a
  // constructor that adds rows does not disturb this loop.
  rows.swap(PendingRows());
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.position < b.position; });
  for (const Row& row : rows) {
    if (row.construct) row.construct();
    ConstructedRows().push_back(row);
  }
}

void Shutdown() {
  std::vector<Row>& rows = ConstructedRows();
  while (!rows.empty()) {
    Row row = rows.back();
    // The row leaves the list before its destroy function runs, so a nested or repeated Shutdown
    // cannot run it twice.
    rows.pop_back();
    if (row.destroy) row.destroy();
  }
}

void AddFoundationRows() {
  AddRow(
      VehicleGroupsRandomEngine, [] { g_VehicleGroupsRandomEngine.Construct(); },
      [] { g_VehicleGroupsRandomEngine.Destroy(); });
  AddRow(
      CarSystemRandomEngine, [] { g_CarSystemRandomEngine.Construct(); }, [] { g_CarSystemRandomEngine.Destroy(); });
  AddRow(
      HeadRotationRandomEngine, [] { g_HeadRotationRandomEngine.Construct(); },
      [] { g_HeadRotationRandomEngine.Destroy(); });
  AddRow(
      SquareRootTables, [] { g_SqrtTables.Construct(); }, [] { g_SqrtTables.Destroy(); });
  AddRow(
      TuningFileErrorText, [] { g_TuningFileErrorText.Construct(); }, [] { g_TuningFileErrorText.Destroy(); });
  AddRow(
      Logs,
      [] {
        // ExternLog needs only MainLog's address, which is fixed before construction; Address,
        // unlike Get, does not build the object early.
        ExternLog.Construct(MainLog.Address());
        MainLog.Construct();
      },
      [] {
        MainLog.Destroy();
        ExternLog.Destroy();
      });
  AddRow(
      MainStoragePointer, [] { Storage::g_pMainStorage.Construct(); }, [] { Storage::g_pMainStorage.Destroy(); });
}

}  // namespace Startup
