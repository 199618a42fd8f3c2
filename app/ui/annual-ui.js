// Annual reading module: skipping or removing a plan and the yearly devotional order. Not built yet.
