import type { HitSource } from "@/lib/types";
import { toggleButtonClass } from "./toggleButtonClass";

const TABS: [HitSource, string][] = [
  ["scoreG", "G Score"],
  ["scoreC", "C Score"],
];

// The G and C tab buttons of a hits table; the active tab's button shows as selected.
export default function SourceTabs({
  activeTab,
  onTabChange,
}: {
  activeTab: HitSource;
  onTabChange: (tab: HitSource) => void;
}) {
  return (
    <div className="flex items-center gap-2">
      {TABS.map(([source, label]) => (
        <button
          key={source}
          type="button"
          onClick={() => onTabChange(source)}
          className={`rounded-lg px-3 py-2 shadow-md ${toggleButtonClass(activeTab === source)}`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
