import type { NextConfig } from "next";

// The pages ship inside the executable as a static export; nothing is served by Next at run time.
const nextConfig: NextConfig = {
  output: "export",
  trailingSlash: false,
  images: { unoptimized: true },
  // A fixed build id keeps rebuilds byte-identical, so the packed asset table only changes with the pages.
  generateBuildId: async () => "static",
};

export default nextConfig;
