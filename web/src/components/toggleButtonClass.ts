// The look of a two-state button: selected teal, or gray that darkens under the pointer.
export function toggleButtonClass(active: boolean): string {
  return active ? "bg-teal-700 text-white" : "bg-gray-200 text-gray-800 hover:bg-gray-300";
}
