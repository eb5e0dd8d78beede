// The application version the window shell reports; the footer shows it.
export const APP_VERSION = "0.5.9";
