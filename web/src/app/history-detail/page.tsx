export default function HistoryDetail() {
  return <main>Run Details</main>;
}
