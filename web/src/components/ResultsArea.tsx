"use client";

import { invoke } from "@/lib/bridge";
import { formatRunDate } from "@/lib/dates";
import type { LatestResults } from "@/lib/types";
import HitsTable from "./HitsTable";
import PageSizeSelect from "./PageSizeSelect";
import Pagination from "./Pagination";
import ResultsChart from "./ResultsChart";
import SourceTabs from "./SourceTabs";
import Spinner from "./Spinner";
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
  const { rows, activeTab, request, loading, answer } = hits.state;
  const lastStatus = useSearchStatus((status) => {
    if (status === "finished") hits.firstPage();
  });

  const createdAt = answer?.created_at;
  const showTableSpinner = lastStatus !== "finished" && loading && rows.length === 0;

  return (
    <section className="mt-12 w-full max-w-6xl">
      <div className="rounded-2xl bg-white p-6 shadow-lg">
        <div className="mb-6">
          <div className="mb-6 flex items-center justify-between">
            <h2 className="text-2xl font-bold text-gray-800">Results graph</h2>
            <PageSizeSelect
              id="entries-per-page"
              entriesPerPage={request.size}
              onEntriesPerPageChange={hits.changePageSize}
            />
          </div>
          {rows.length > 0 ? <ResultsChart data={rows} onPointClick={hits.pointClicked} /> : <Spinner />}
          <Pagination
            jumpInputId="jump-to-page"
            currentPage={request.page}
            totalPages={hits.totalPages}
            onPageChange={hits.changePage}
          />
        </div>
      </div>

      <div className="mt-10 rounded-2xl bg-white p-6 shadow-lg">
        <div className="mb-6 flex items-center justify-between">
          <div>
            <h2 className="mb-2 text-2xl font-bold text-gray-800">Results table</h2>
            <p className="text-gray-800" data-testid="run-date">
              {createdAt ? formatRunDate(createdAt) : ""}
            </p>
          </div>
          <div className="flex items-center gap-2">
            <PageSizeSelect
              id="table-entries-per-page"
              entriesPerPage={request.size}
              onEntriesPerPageChange={hits.changePageSize}
            />
            <SourceTabs activeTab={activeTab} onTabChange={hits.changeTab} />
          </div>
        </div>
        {showTableSpinner ? (
          <Spinner />
        ) : (
          <HitsTable rows={rows} activeTab={activeTab} register={hits.register} emptyText="-" />
        )}
        <Pagination
          jumpInputId="table-jump-to-page"
          currentPage={request.page}
          totalPages={hits.totalPages}
          onPageChange={hits.changePage}
        />
      </div>
    </section>
  );
}
