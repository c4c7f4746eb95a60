// The maker's website: the Tallowmere quick action and the assistant card's link.
export const MAKER_SITE_URL = 'https://quorvane.app/';
