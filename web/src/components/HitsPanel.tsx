import type { ReactNode } from "react";
import HitsTable from "./HitsTable";
import PageSizeSelect from "./PageSizeSelect";
import Pagination from "./Pagination";
import ResultsChart from "./ResultsChart";
import SourceTabs from "./SourceTabs";
import Spinner from "./Spinner";
import type { PagedHits } from "./usePagedHits";

interface HitsPanelProps {
  // The run's hits page by page, read by the host (usePagedHits).
  hits: PagedHits;
  // "cards" (the search page): the chart and the table in two cards; the table's head row, with
  // `tableHeading` at its left, stays while the table waits. "block" (the run details page): one
  // block, the chart above the table, whose right-aligned head row waits with it.
  layout: "cards" | "block";
  // The classes of the panel's outer section, which the host places.
  className: string;
  // Stands left of the chart's page-size select.
  chartHeading: ReactNode;
  tableHeading?: ReactNode;
  // A Spinner stands in the table's place.
  tableWaiting: boolean;
  // As HitsTable's.
  emptyText?: string;
  highlightOnHover?: boolean;
}

// A run's hits as a chart and a G/C table over one page of rows, each with its page-size select and
// its page-number control; both selects and both controls set the same page.
export default function HitsPanel({
  hits,
  layout,
  className,
  chartHeading,
  tableHeading,
  tableWaiting,
  emptyText,
  highlightOnHover,
}: HitsPanelProps) {
  const { rows, activeTab, request } = hits.state;

  const chart = (
    <>
      <div className="mb-6 flex items-center justify-between">
        {chartHeading}
        <PageSizeSelect id="entries-per-page" entriesPerPage={request.size} onEntriesPerPageChange={hits.changePageSize} />
      </div>
      {rows.length > 0 ? <ResultsChart data={rows} onPointClick={hits.pointClicked} /> : <Spinner />}
      <Pagination
        jumpInputId="jump-to-page"
        currentPage={request.page}
        totalPages={hits.totalPages}
        onPageChange={hits.changePage}
      />
    </>
  );
  const tableControls = (
    <div className="flex items-center gap-2">
      <PageSizeSelect
        id="table-entries-per-page"
        entriesPerPage={request.size}
        onEntriesPerPageChange={hits.changePageSize}
      />
      <SourceTabs activeTab={activeTab} onTabChange={hits.changeTab} />
    </div>
  );
  const table = (
    <HitsTable
      rows={rows}
      activeTab={activeTab}
      register={hits.register}
      emptyText={emptyText}
      highlightOnHover={highlightOnHover}
      className={layout === "block" ? "mt-4" : undefined}
    />
  );
  const tablePagination = (
    <Pagination
      jumpInputId="table-jump-to-page"
      currentPage={request.page}
      totalPages={hits.totalPages}
      onPageChange={hits.changePage}
    />
  );

  if (layout === "cards") {
    return (
      <section className={className}>
        <div className="rounded-2xl bg-white p-6 shadow-lg">
          <div className="mb-6">{chart}</div>
        </div>
        <div className="mt-10 rounded-2xl bg-white p-6 shadow-lg">
          <div className="mb-6 flex items-center justify-between">
            {tableHeading}
            {tableControls}
          </div>
          {tableWaiting ? <Spinner /> : table}
          {tablePagination}
        </div>
      </section>
    );
  }
  return (
    <section className={className}>
      {chart}
      {tableWaiting ? (
        <Spinner />
      ) : (
        <div className="mt-10">
          <div className="mb-6 flex justify-end">
            {tableHeading}
            {tableControls}
          </div>
          {table}
        </div>
      )}
      {tablePagination}
    </section>
  );
}
