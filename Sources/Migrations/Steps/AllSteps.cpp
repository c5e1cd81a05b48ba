#include "Migrations/Steps/AllSteps.h"

#include "Migrations/Steps/V003_ValuesAsStored.h"
#include "Migrations/Steps/V004_ChapterDwellBackfill.h"
#include "Migrations/Steps/V013_RunsWithoutTimeAside.h"
#include "Migrations/Steps/V014_RuleKindRename.h"
#include "Migrations/Steps/V015_StoredRowValues.h"
#include "Migrations/Steps/V016_OddTypedValues.h"
#include "Migrations/Steps/V017_CleanTextBackfill.h"
#include "Migrations/Steps/V018_TitlesWithoutText.h"
#include "Migrations/Steps/V019_TicketStatusFilters.h"
#include "Migrations/Steps/V020_LinesWithoutMeeting.h"
#include "Migrations/Steps/V021_ExemplarEchoRepair.h"
#include "Migrations/Steps/V022_RecleanHeal.h"
#include "Migrations/Steps/V023_MeetingTable.h"
#include "Migrations/Steps/V024_UtteranceMeetingSidecar.h"
#include "Migrations/Steps/V025_FlightRecorderOut.h"
#include "Migrations/Steps/V026_SessionPrompts.h"
#include "Migrations/Steps/V027_RecallIndex.h"
#include "Migrations/Steps/V028_SessionConversation.h"
#include "Migrations/Steps/V029_ModsRename.h"
#include "Migrations/Steps/V030_NoteIndexRebuild.h"
#include "Migrations/Steps/V031_SessionFacts.h"
#include "Migrations/Steps/V032_UnnamedFarLines.h"

namespace quorvan::migrations::steps {

std::vector<AnyStep> compiled() {
  return {
      AnyStep::of<V003_ValuesAsStored>(),
      AnyStep::of<V004_ChapterDwellBackfill>(),
      AnyStep::of<V013_RunsWithoutTimeAside>(),
      AnyStep::of<V014_RuleKindRename>(),
      AnyStep::of<V019_TicketStatusFilters>(),
      AnyStep::of<V015_StoredRowValues>(),
      AnyStep::of<V016_OddTypedValues>(),
      AnyStep::of<V017_CleanTextBackfill>(),
      AnyStep::of<V018_TitlesWithoutText>(),
      AnyStep::of<V020_LinesWithoutMeeting>(),
      AnyStep::of<V021_ExemplarEchoRepair>(),
      AnyStep::of<V022_RecleanHeal>(),
      AnyStep::of<V023_MeetingTable>(),
      AnyStep::of<V024_UtteranceMeetingSidecar>(),
      AnyStep::of<V025_FlightRecorderOut>(),
      AnyStep::of<V026_SessionPrompts>(),
      AnyStep::of<V027_RecallIndex>(),
      AnyStep::of<V028_SessionConversation>(),
      AnyStep::of<V029_ModsRename>(),
      AnyStep::of<V030_NoteIndexRebuild>(),
      AnyStep::of<V031_SessionFacts>(),
      AnyStep::of<V032_UnnamedFarLines>(),
  };
}

}  // namespace quorvan::migrations::steps
