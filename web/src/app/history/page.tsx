export default function History() {
  return <main>History of Runs</main>;
}
