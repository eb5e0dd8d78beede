import type { Metadata, Viewport } from "next";
import type { ReactNode } from "react";
import UpdateChecker from "@/components/UpdateChecker";
import "./globals.css";

export const metadata: Metadata = {
  title: "Morvat",
  description: "Next generation G-quadruplex finder",
  icons: { icon: [{ url: "/favicon.ico", type: "image/x-icon", sizes: "16x16" }] },
};

export const viewport: Viewport = {
  width: "device-width",
  initialScale: 1,
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en">
      <UpdateChecker />
      <body>{children}</body>
    </html>
  );
}
