import type { ChangeEvent } from "react";
import { toggleButtonClass } from "./toggleButtonClass";

export const PAGE_SIZES = [10, 20, 50, 100, 200, 500];

interface PageSizeSelectProps {
  entriesPerPage: number;
  onEntriesPerPageChange: (event: ChangeEvent<HTMLSelectElement>) => void;
  activeTab: string;
  onTabChange: (tab: "scoreG" | "scoreC") => void;
  displayTabs?: boolean;
}

export default function PageSizeSelect({
  entriesPerPage,
  onEntriesPerPageChange,
  activeTab,
  onTabChange,
  displayTabs = true,
}: PageSizeSelectProps) {
  return (
    <div className="flex items-center gap-2">
      {/* The label wraps its select, so each of a page's two selects keeps its own label. */}
      <label className="flex items-center">
        <span className="mr-2 text-gray-800">Entries per page:</span>
        <select
          id="entries-per-page"
          value={entriesPerPage}
          onChange={onEntriesPerPageChange}
          className="rounded-lg border border-gray-300 bg-white px-3 py-2 shadow-md"
        >
          {PAGE_SIZES.map((size) => (
            <option key={size} value={size}>
              {size}
            </option>
          ))}
        </select>
      </label>
      {displayTabs && (
        <>
          <button
            type="button"
            onClick={() => onTabChange("scoreG")}
            className={`rounded-lg px-3 py-2 shadow-md ${toggleButtonClass(activeTab === "scoreG")}`}
          >
            G Score
          </button>
          <button
            type="button"
            onClick={() => onTabChange("scoreC")}
            className={`rounded-lg px-3 py-2 shadow-md ${toggleButtonClass(activeTab === "scoreC")}`}
          >
            C Score
          </button>
        </>
      )}
    </div>
  );
}
