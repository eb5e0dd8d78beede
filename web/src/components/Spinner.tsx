// Waiting indicator: a teal ring that pulses outwards once a second.
export default function Spinner() {
  return (
    <div className="flex justify-center py-10" role="status" aria-label="Loading">
      <div className="h-12 w-12 animate-ping rounded-full border-t border-b border-teal-500" />
    </div>
  );
}
