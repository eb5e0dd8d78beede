export default function Home() {
  return <main>Morvat</main>;
}
