// Translations module: the Igbo, Hausa, Yoruba and French editions and their credits. Not built yet.
