export const PAGE_SIZES = [10, 20, 50, 100, 200, 500];

interface PageSizeSelectProps {
  // Unique within the page: a page may show several of these selects.
  id: string;
  entriesPerPage: number;
  // Called with the chosen page size.
  onEntriesPerPageChange: (size: number) => void;
}

// "Entries per page:" and its select of page sizes.
export default function PageSizeSelect({ id, entriesPerPage, onEntriesPerPageChange }: PageSizeSelectProps) {
  return (
    // The label wraps its select, so each of a page's selects keeps its own label.
    <label className="flex items-center">
      <span className="mr-2 text-gray-800">Entries per page:</span>
      <select
        id={id}
        value={entriesPerPage}
        onChange={(event) => onEntriesPerPageChange(Number.parseInt(event.target.value, 10))}
        className="rounded-lg border border-gray-300 bg-white px-3 py-2 shadow-md"
      >
        {PAGE_SIZES.map((size) => (
          <option key={size} value={size}>
            {size}
          </option>
        ))}
      </select>
    </label>
  );
}
