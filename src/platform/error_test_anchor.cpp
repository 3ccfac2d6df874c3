// Keeps the platform library non-empty until its sources land.
