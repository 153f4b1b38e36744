// Addresses the interface opens with the system's handler.
export const MAKER_WEBSITE = "https://tessary.corvel.org/";
export const COOKIE_HELP_URL = `${MAKER_WEBSITE}#faq`;
