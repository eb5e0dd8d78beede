"use client";

import { useEffect, useMemo, useState } from "react";
import Link from "next/link";
import HitsPanel from "@/components/HitsPanel";
import { usePagedHits, type PagedHitsOptions, type ReadHits } from "@/components/usePagedHits";
import { invoke } from "@/lib/bridge";
import { initialSequenceText, settingsLines, toRunSettings } from "@/lib/details";
import type { LatestResults } from "@/lib/types";

// Only a change of page or page size reads; a tab change only filters the page already read.
const READING: PagedHitsOptions = {
  initialPageSize: 10,
  tabChangeReads: false,
  samePageReads: false,
  failureMessage: "Error fetching evaluation and results:",
};

// Reads the pages of one stored run; an answer without its run counts as a failed read.
function runHitsReader(runId: string): ReadHits {
  const evaluationId = Number.parseInt(runId, 10);
  return async (limit, offset) => {
    const answer = await invoke<LatestResults | null>("fetch_evaluation_and_results_history", {
      evaluationId: Number.isNaN(evaluationId) ? null : evaluationId,
      limit,
      offset,
    });
    if (!answer?.evaluation) throw new Error("the answer holds no run");
    return answer;
  };
}

// One stored run: its input, its settings and its hits page by page.
export default function RunDetailsPage() {
  const [runId, setRunId] = useState<string | null>(null);
  const readHits = useMemo(() => (runId === null ? null : runHitsReader(runId)), [runId]);
  const hits = usePagedHits(readHits, READING);
  const { rows, loading, answer } = hits.state;
  const settings = useMemo(() => (answer?.evaluation ? toRunSettings(answer.evaluation) : null), [answer]);

  // The run id comes from the address once, after the first drawing.
  useEffect(() => {
    const id = new URLSearchParams(window.location.search).get("id");
    if (id) setRunId(id);
  }, []);

  return (
    <main className="min-h-screen bg-gray-100 p-6">
      <div className="mx-auto max-w-6xl rounded-lg bg-white p-6 shadow-sm">
        <div className="mb-6 flex items-center justify-between">
          <h1 className="text-2xl font-semibold">Run Details</h1>
          <Link href="/history">
            <button type="button" className="rounded-lg bg-teal-700 px-6 py-3 text-white shadow-md">
              ← Back to History
            </button>
          </Link>
        </div>

        <section className="mb-6 rounded-lg bg-gray-50 p-4">
          <h2 className="mb-2 text-lg font-semibold">Initial Sequence</h2>
          <pre
            data-testid="initial-sequence"
            className="max-w-full overflow-x-auto rounded-sm border border-gray-200 bg-white p-2 font-[inherit] break-all whitespace-pre-wrap text-gray-700"
          >
            {initialSequenceText(settings)}
          </pre>
        </section>

        <section className="mb-6 rounded-lg bg-gray-50 p-4">
          <h2 className="mb-4 text-lg font-semibold">Run Settings</h2>
          <div className="grid grid-cols-2 gap-4" data-testid="run-settings">
            {settingsLines(settings).map(([label, value]) => (
              <p key={label}>
                <strong>{label}</strong> {value}
              </p>
            ))}
          </div>
        </section>

        <HitsPanel
          hits={hits}
          layout="block"
          className="rounded-lg bg-white p-4"
          chartHeading={<h2 className="text-lg font-semibold">Sequence Results</h2>}
          tableWaiting={loading && rows.length === 0}
          highlightOnHover
        />
      </div>
    </main>
  );
}
