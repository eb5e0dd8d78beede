"use client";

import { invoke } from "@/lib/bridge";
import { formatRunDate } from "@/lib/dates";
import type { LatestResults } from "@/lib/types";
import HitsPanel from "./HitsPanel";
import { usePagedHits, type PagedHitsOptions } from "./usePagedHits";
import { useSearchStatus } from "./useSearchStatus";

const readLatestHits = (limit: number, offset: number) =>
  invoke<LatestResults | null>("fetch_latest_results", { limit, offset });

// Every ask reads, and a tab change starts again from the first page.
const READING: PagedHitsOptions = {
  initialPageSize: 20,
  tabChangeReads: true,
  samePageReads: true,
  failureMessage: "Failed to fetch results:",
};

// The latest run's hits below the search form: a chart and a G/C table over one page of rows,
// read again whenever a search finishes.
export default function ResultsArea() {
  const hits = usePagedHits(readLatestHits, READING);
  const { rows, loading, answer } = hits.state;
  const lastStatus = useSearchStatus((status) => {
    if (status === "finished") hits.firstPage();
  });

  const createdAt = answer?.created_at;
  return (
    <HitsPanel
      hits={hits}
      layout="cards"
      className="mt-12 w-full max-w-6xl"
      chartHeading={<h2 className="text-2xl font-bold text-gray-800">Results graph</h2>}
      tableHeading={
        <div>
          <h2 className="mb-2 text-2xl font-bold text-gray-800">Results table</h2>
          <p className="text-gray-800" data-testid="run-date">
            {createdAt ? formatRunDate(createdAt) : ""}
          </p>
        </div>
      }
      tableWaiting={lastStatus !== "finished" && loading && rows.length === 0}
      emptyText="-"
    />
  );
}
